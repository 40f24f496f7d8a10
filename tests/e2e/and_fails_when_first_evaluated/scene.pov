scene
&late
@c@
&
end
