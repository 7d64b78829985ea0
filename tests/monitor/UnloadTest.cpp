// Loading and unloading a plug-in that uses the library: the library starts
// threads that run its code, so it must stay mapped once loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(UnloadTest, LibraryStaysLoadedAcrossPluginUnloadAndReload) {
    for (int round = 0; round < 3; ++round) {
        void* plugin = dlopen(WATCHDOGCDR_UNLOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin, nullptr) << dlerror();
        auto use = reinterpret_cast<int (*)()>(dlsym(plugin, "UsePlugin"));
        ASSERT_NE(use, nullptr) << dlerror();
        EXPECT_EQ(use(), 1);
        EXPECT_EQ(dlclose(plugin), 0);
        EXPECT_NE(dlopen(WATCHDOGCDR_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the library was unmapped while its worker thread runs";
    }
}

}  // namespace
