frame
