first
t=two words
barecr
end