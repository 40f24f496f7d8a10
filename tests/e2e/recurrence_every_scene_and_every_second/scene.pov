v=@v@ v=@v@ n=@n@
&odd
w=@w@
