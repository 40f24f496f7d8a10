start
&off
&ghost
&
&
