// A plug-in in two versions (PLUGIN_VERSION 1 and 2), for the tests of a target that a running
// program has loaded. The second has more code ahead of the function both have, so that in its
// file that function stands elsewhere, as in a new build of a real library.
#if PLUGIN_VERSION == 2
#define PLUGIN_STEP(n)                                                     \
    extern "C" int pluginStep##n(int x) {                                  \
        int sum = 0;                                                       \
        for (int i = 0; i < x; ++i) sum += (i * (n + 1)) ^ (sum >> 3);     \
        return sum;                                                        \
    }
#define PLUGIN_STEPS(n) PLUGIN_STEP(n##0) PLUGIN_STEP(n##1) PLUGIN_STEP(n##2) PLUGIN_STEP(n##3) PLUGIN_STEP(n##4) \
    PLUGIN_STEP(n##5) PLUGIN_STEP(n##6) PLUGIN_STEP(n##7) PLUGIN_STEP(n##8) PLUGIN_STEP(n##9)
PLUGIN_STEPS(1) PLUGIN_STEPS(2) PLUGIN_STEPS(3) PLUGIN_STEPS(4) PLUGIN_STEPS(5) PLUGIN_STEPS(6) PLUGIN_STEPS(7)
PLUGIN_STEPS(8) PLUGIN_STEPS(9)
#endif

extern "C" int pluginVersion() { return PLUGIN_VERSION; }
