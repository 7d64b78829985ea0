#include <cutils/properties.h>

#include <android/log.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr char kTag[] = "properties";
constexpr char kSeedVariable[] = "WATCHDOGCDR_PROPERTIES_FILE";

// The store's lock, held across fork() so that the child never inherits it
// taken by a thread it does not have. Nothing is locked while it is held, and
// its handlers are registered when this library is loaded, before those of
// the libraries that use it: their prepare handlers run first, so it is the
// last lock taken.
std::mutex g_storeMutex;

[[maybe_unused]] const int g_forkHandlers = pthread_atfork(
    [] { g_storeMutex.lock(); }, [] { g_storeMutex.unlock(); }, [] { g_storeMutex.unlock(); });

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
    static PropertyStore& Instance() {
        // Never destroyed: properties may still be read by threads that run
        // while the process exits.
        static PropertyStore* store = new PropertyStore();
        return *store;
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
            __android_log_print(ANDROID_LOG_WARN, kTag, "cannot read %s", path);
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
                __android_log_print(ANDROID_LOG_WARN, kTag, "%s:%d: skipped, not key=value", path,
                                    number);
                continue;
            }
            mValues[key] = Trim(text.substr(equals + 1));
        }
    }

    std::map<std::string, std::string> mValues;  // guarded by g_storeMutex
};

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
