first
only in scene 2
t=two words
barecr
end