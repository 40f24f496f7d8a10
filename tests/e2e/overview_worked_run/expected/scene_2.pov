rotate 270.000000
big
