x @na
me@ y
