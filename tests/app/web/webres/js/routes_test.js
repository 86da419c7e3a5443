var routesTest = 1;
