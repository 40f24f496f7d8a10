frame 1.000000
