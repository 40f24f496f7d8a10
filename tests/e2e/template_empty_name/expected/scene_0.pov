before
a