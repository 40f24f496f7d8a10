scene
end
