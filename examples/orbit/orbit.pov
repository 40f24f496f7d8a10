// Frame @cur_scene@ of @num_scenes@
#version 3.7;
global_settings { assumed_gamma 1 }
camera { location <0, 3, -7> look_at <0, 0, 0> }
light_source { <10, 10, -10> color rgb 1 }
background { color rgb <0.002, 0.002, 0.012> }
sphere { <0, 0, 0>, 1.4 pigment { color rgb <0.2, 0.4, 1.0> } }
sphere { <@moon_x@, @moon_y@, @moon_z@>, 0.45 pigment { color @moon_colour@ } }
