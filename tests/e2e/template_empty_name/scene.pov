before
a@@b
