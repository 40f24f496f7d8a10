scene @cur_scene@ of @num_scenes@
