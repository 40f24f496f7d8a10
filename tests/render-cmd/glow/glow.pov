#version 3.7;
global_settings { assumed_gamma 1 }
camera { location <0, 0, -3> look_at <0, 0, 0> }
light_source { <5, 5, -5> color rgb 1 }
background { color rgb 0.1 }
&late
#include "part.inc"
&
sphere { <0, @height@, 0>, 0.5 pigment { color rgb <0.2, 0.4, 1> + @shine@ } }
