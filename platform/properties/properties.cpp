#include <cutils/properties.h>

#include <android/log.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr char kTag[] = "properties";
constexpr char kSeedVariable[] = "WATCHDOGCDR_PROPERTIES_FILE";

// The store's lock. Nothing is locked while it is held.
std::mutex g_storeMutex;

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

class PropertyStore {
  public:
    // The store, seeded at its first use. Its making neither locks nor logs,
    // so that fork() may wait for it (ForkHandlers); the seed file's problems
    // are logged by the first use to come after it.
    static PropertyStore& Made() {
        // Never destroyed: properties may still be read by threads that run
        // while the process exits.
        static PropertyStore* store = new PropertyStore();
        return *store;
    }
    static PropertyStore& Instance() {
        PropertyStore& store = Made();
        if (!store.mProblemsLogged.exchange(true, std::memory_order_acq_rel)) {
            for (const std::string& problem : store.mSeedProblems)
                __android_log_print(ANDROID_LOG_WARN, kTag, "%s", problem.c_str());
        }
        return store;
    }

    bool Get(const std::string& key, std::string* value) {
        std::lock_guard<std::mutex> lock(g_storeMutex);
        auto it = mValues.find(key);
        if (it == mValues.end())
            return false;
        *value = it->second;
        return true;
    }

    void Set(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(g_storeMutex);
        if (value.empty()) {
            mValues.erase(key);
        } else {
            mValues[key] = value;
        }
    }

  private:
    PropertyStore() {
        const char* path = std::getenv(kSeedVariable);
        if (path != nullptr && *path != '\0')
            Seed(path);
    }

    void Seed(const char* path) {
        std::ifstream in(path);
        if (!in) {
            mSeedProblems.push_back(std::string("cannot read ") + path);
            return;
        }
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::string text = Trim(line);
            if (text.empty() || text[0] == '#')
                continue;
            size_t equals = text.find('=');
            std::string key = equals == std::string::npos ? "" : Trim(text.substr(0, equals));
            if (key.empty()) {
                mSeedProblems.push_back(std::string(path) + ":" + std::to_string(number) +
                                        ": skipped, not key=value");
                continue;
            }
            mValues[key] = Trim(text.substr(equals + 1));
        }
    }

    std::map<std::string, std::string> mValues;  // guarded by g_storeMutex
    std::vector<std::string> mSeedProblems;      // written only while the store is made
    std::atomic<bool> mProblemsLogged{false};
};

// The store's lock is held across fork(), so that the child never inherits
// it taken by a thread it does not have, and so is the store's making, which
// a child would otherwise find forever under way. The handlers are
// registered when this library is loaded, before those of the libraries
// that use it: their prepare handlers run first, so this lock is the last
// one taken.
[[maybe_unused]] const int g_forkHandlers = pthread_atfork(
    [] {
        PropertyStore::Made();
        g_storeMutex.lock();
    },
    [] { g_storeMutex.unlock(); }, [] { g_storeMutex.unlock(); });

}  // namespace

extern "C" {

int property_get(const char* key, char* value, const char* default_value) {
    std::string found;
    if (key == nullptr || !PropertyStore::Instance().Get(key, &found)) {
        found = default_value != nullptr ? default_value : "";
    }
    size_t length = std::min(found.size(), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
    std::memcpy(value, found.data(), length);
    value[length] = '\0';
    return static_cast<int>(length);
}

int property_set(const char* key, const char* value) {
    if (key == nullptr || *key == '\0' || value == nullptr)
        return -1;
    PropertyStore::Instance().Set(key, value);
    return 0;
}

int8_t property_get_bool(const char* key, int8_t default_value) {
    std::string value;
    if (key == nullptr || !PropertyStore::Instance().Get(key, &value))
        return default_value;
    for (const char* yes : {"1", "y", "yes", "on", "true"}) {
        if (value == yes)
            return 1;
    }
    for (const char* no : {"0", "n", "no", "off", "false"}) {
        if (value == no)
            return 0;
    }
    return default_value;
}

}  // extern "C"
