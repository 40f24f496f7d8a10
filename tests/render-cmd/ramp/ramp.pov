#version 3.7;
global_settings { assumed_gamma 1 }
camera { location <0, 0, -1> look_at <0, 0, 0> }
background { color rgb @level@ }
