f=@f@ f=@f@
&off
&g
&
&
&odd
g=@g@
&
