rotate 90.000000
