#pragma once

// Plugs the recorder pages this build has into the page factory, once; pages installed
// earlier (a test's) stay. The recorder dialog calls it before it creates any page.
void registerNvrPages();
