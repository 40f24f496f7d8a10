// Scene @cur_scene@: flame @flame@, sway @sway@, glow @glow@
#version 3.7;
global_settings { assumed_gamma 1 }
camera { location <0, 2, -5> look_at <0, 1.3, 0> angle 50 }
background { color rgb <0.05, 0.04, 0.08> }
light_source { <0, 2.4, -0.3> color rgb <1, 0.75, 0.4> * 2 * @glow@ }
light_source { <-2, 2, -6> color rgb 0.5 shadowless }
plane { y, 0 pigment { color rgb <0.5, 0.4, 0.3> } }
plane { z, 3 pigment { color rgb <0.4, 0.35, 0.35> } }
cylinder { <0, 0, 0>, <0, 1.6, 0>, 0.3 pigment { color rgb <0.95, 0.92, 0.85> } finish { ambient 0.35 } }
sphere { <0, 1, 0>, 1
  scale <0.12, 0.3 * @flame@, 0.12>
  rotate <0, 0, 40 * @sway@>
  translate <0, 1.65, 0>
  no_shadow
  pigment { color rgb <1, 0.8, 0.3> } finish { emission 1 diffuse 0 }
}
