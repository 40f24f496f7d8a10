#version 3.7;
global_settings { assumed_gamma 1 }
camera { location <0, 1, -4> look_at <0, 0, 0> }
light_source { <5, 5, -5> color rgb 1 }
box { -0.5, 0.5 rotate y * @spin@ pigment { color rgb <0.3, 0.6, 1> } }
&up
sphere { <0, @lift@, 0>, @size@ pigment { color rgb 1 } }
&
