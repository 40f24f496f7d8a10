#version 3.7;
global_settings { assumed_gamma 1 }
camera { location <0, 0, -4> look_at <0, 0, 0> }
light_source { <5, 5, -5> color rgb 1 }
sphere { <@across@, 0, 0>, 0.5 pigment { color rgb <1, 0.5, 0> } }
&broken
this is not a scene
&
