#pragma once

// Plugs the camera pages this build has into the page factory, once; pages installed
// earlier (a test's) stay. The camera dialog calls it before it creates any page.
void registerIpcPages();
