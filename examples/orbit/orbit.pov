// Frame @cur_scene@ of @num_scenes@
camera { location <0, 4, -8> look_at <0, 0, 0> }
light_source { <10, 10, -10> color rgb 1 }
sphere { <0, 0, 0>, 1.2 pigment { color rgb <0.2, 0.4, 1.0> } }
sphere { <@moon_x@, 0, @moon_z@>, 0.4 pigment { color @moon_colour@ } }
