// Scene @cur_scene@: ball at x @across@, height @height@
#version 3.7;
global_settings { assumed_gamma 1 }
camera { location <-0.5, 2.2, -7> look_at <-0.5, 0.8, 0> angle 60 }
light_source { <-5, 10, -6> color rgb 1 }
light_source { <0, 3, -8> color rgb 0.4 shadowless }
background { color rgb <0.7, 0.85, 1> }
plane { y, 0 pigment { checker color rgb <0.8, 0.75, 0.65> color rgb <0.7, 0.65, 0.55> } }
#declare Stone = cylinder { <0, 0, 0>, <0, 0.15, 0>, 0.5 pigment { color rgb 0.55 } }
object { Stone translate <-3.5, 0, 0> }
object { Stone translate <-2, 0, 0> }
object { Stone translate <-0.5, 0, 0> }
object { Stone translate <1, 0, 0> }
object { Stone translate <2.5, 0, 0> }
sphere { <0, 0.4, 0>, 0.4
  scale <1, @squash@, 1>
  translate <@across@, 0.15 + @height@, 0>
  pigment { color rgb <0.9, 0.3, 0.2> }
}
