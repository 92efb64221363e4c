#include "module/python.hpp"
