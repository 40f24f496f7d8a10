h @h@ on @on@
