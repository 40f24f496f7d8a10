rotate 360.000000
big
