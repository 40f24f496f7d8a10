#include "render/render.h"

int main(int argc, char** argv) { return meridex::run_render(argc, argv); }
