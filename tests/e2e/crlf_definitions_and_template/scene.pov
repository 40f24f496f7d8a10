first
&big
only in scene 2
&
t=@t@
barecr
end