#include "render/render.h"

int main(int argc, char** argv) { return run_render(argc, argv); }
