// Scene @cur_scene@: height @height@, fuel @fuel@
#version 3.7;
global_settings { assumed_gamma 1 }
camera { location <0, 1, -10> look_at <0, 3.8, 0> angle 55 }
light_source { <-6, 10, -8> color rgb 1 }
light_source { <0, 2, -10> color rgb 0.3 shadowless }
background { color rgb <0.55, 0.7, 0.95> }
plane { y, 0 pigment { color rgb <0.35, 0.6, 0.3> } }
box { <0.9, 0, -0.3>, <1.2, 3.5, 0.3> pigment { color rgb 0.5 } }
#declare Lift = <0, @height@, 0>;
union {
  cylinder { <0, 0.4, 0>, <0, 2.2, 0>, 0.4 }
  cone { <0, 2.2, 0>, 0.4, <0, 3, 0>, 0 }
  pigment { color rgb <0.95, 0.95, 1> }
  translate Lift
}
&fuel
cone { <0, 0.4, 0>, 0.35, <0, -0.6, 0>, 0
  pigment { color rgb <1, 0.5, 0.1> } finish { emission 1 } translate Lift }
&flicker
cone { <0, 0.4, 0>, 0.25, <0, -1.2, 0>, 0
  pigment { color rgb <1, 0.9, 0.3> } finish { emission 1 } translate Lift }
&
&
&chute
difference {
  sphere { <0, 3.4, 0>, 1.1 }
  sphere { <0, 3.4, 0>, 1.05 }
  plane { y, 3.5 }
  pigment { color rgb <0.9, 0.2, 0.2> }
  translate Lift
}
&
