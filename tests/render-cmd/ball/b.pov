camera { location <0, 2, -5> look_at <0, 0.5, 0> }
light_source { <4, 6, -4> color rgb 1 }
plane { y, 0 pigment { checker color rgb 1 color rgb <0.1, 0.2, 0.6> scale 0.4 } }
sphere { <@px@, 1, 0>, 1 pigment { color rgb <1, 0.3, 0.2> } finish { reflection 0.3 phong 0.8 } }
