&show
// @height@
&
frame @cur_scene@
