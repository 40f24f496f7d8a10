@x@
&gate
@cur_scene@
&
