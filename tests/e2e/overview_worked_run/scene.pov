rotate @angle@
&big
big
&
