// The "watchdogcdr" tracer: every push or pull of buffers into an element
// and every change of state of an element is a fast stage of the monitor.
//
//   GST_TRACERS="watchdogcdr(timeout-ms=2000)" gst-launch-1.0 ...
//
// A stage is named after the element and pad that receive the data,
// "gst:identity0.sink", or after the element whose state changes,
// "gst:identity0.change_state"; the monitor reports it as any fast stage,
// "<name>-<tid>", on the streaming thread that called the element.
//
// The per-buffer path takes no lock and allocates nothing: a pad's key is
// registered on first sight, kept in the pad's qdata, and found after that
// in a small cache of the calling thread.

#include <FastStage.h>
#include <gst/gst.h>
#include <utils/Timers.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include "gsttracer/HookStages.h"
#include "gsttracer/TracerParams.h"

namespace gsttracer {
namespace {

struct PipelineTracer {
    GstTracer parent;
    TracerParams* params;  // set once the tracer is constructed
};

struct PipelineTracerClass {
    GstTracerClass parentClass;
};

G_DEFINE_TYPE(PipelineTracer, pipeline_tracer, GST_TYPE_TRACER)

// The hooks' stamps are GStreamer's: the monotonic clock the monitor
// reads, taken for every hook anyway, less the moment GStreamer started,
// which it keeps to itself. Reading the clock again would double what the
// tracer costs a push; the difference is measured at the first hook.
constexpr int64_t kNoOffset = INT64_MIN;
std::atomic<int64_t> g_stampOffsetNs{kNoOffset};

int64_t MonotonicOf(GstClockTime ts) {
    int64_t offset = g_stampOffsetNs.load(std::memory_order_relaxed);
    if (offset == kNoOffset) {
        const int64_t measured = systemTime(SYSTEM_TIME_MONOTONIC) - static_cast<int64_t>(ts);
        // The first thread to measure sets it for all.
        if (g_stampOffsetNs.compare_exchange_strong(offset, measured, std::memory_order_relaxed))
            offset = measured;
    }
    return static_cast<int64_t>(ts) + offset;
}

// ---- Stage keys ----

GQuark g_padKeyQuark;
GQuark g_stateKeyQuark;

// Bumped whenever a key kept on an object goes with it: a thread's cache
// then no longer trusts a pad's address, which a new pad may take over.
std::atomic<uint64_t> g_keysEpoch{1};

void ForgetKey(gpointer key) {
    g_keysEpoch.fetch_add(1, std::memory_order_release);
    delete static_cast<cdr::StageKey*>(key);
}

std::string NameOf(GstObject* object) {
    gchar* name = gst_object_get_name(object);
    std::string copy = name != nullptr ? name : "";
    g_free(name);
    return copy;
}

// The key kept on `object` under `quark`, registered as "gst:<element>"
// + `suffix` on first sight. `element` names whose time-out applies.
const cdr::StageKey* KeptKey(const PipelineTracer& tracer, GstObject* object, GQuark quark,
                             GstObject* element, const std::string& suffix) {
    auto* key = static_cast<cdr::StageKey*>(g_object_get_qdata(G_OBJECT(object), quark));
    if (key != nullptr)
        return key;
    const std::string elementName = element != nullptr ? NameOf(element) : "";
    const int timeoutMs = tracer.params->TimeoutOf(elementName);
    const std::string name = "gst:" + elementName + suffix;
    const int lv1 = tracer.params->lv1ThresholdMs;
    key = new cdr::StageKey(lv1 == kBuiltInLv1 ? cdr::RegisterStage(name, timeoutMs)
                                               : cdr::RegisterStage(name, timeoutMs, lv1));
    // Another thread may have kept one first; the name is the same.
    if (!g_object_replace_qdata(G_OBJECT(object), quark, nullptr, key, ForgetKey, nullptr)) {
        delete key;
        key = static_cast<cdr::StageKey*>(g_object_get_qdata(G_OBJECT(object), quark));
    }
    return key;
}

const cdr::StageKey* KeptPadKey(const PipelineTracer& tracer, GstPad* pad) {
    GstObject* element = gst_pad_get_parent(pad);
    const cdr::StageKey* key =
        KeptKey(tracer, GST_OBJECT(pad), g_padKeyQuark, element, "." + NameOf(GST_OBJECT(pad)));
    if (element != nullptr)
        gst_object_unref(element);
    return key;
}

struct CachedPadKey {
    const GstPad* pad;
    uint64_t epoch;
    const cdr::StageKey* key;
};
constexpr int kCachedPadKeys = 64;
thread_local CachedPadKey t_padKeys[kCachedPadKeys];

// The key of pushes and pulls into `pad`.
cdr::StageKey PadKey(const PipelineTracer& tracer, GstPad* pad) {
    const uint64_t epoch = g_keysEpoch.load(std::memory_order_acquire);
    CachedPadKey& cached = t_padKeys[(reinterpret_cast<uintptr_t>(pad) >> 6) % kCachedPadKeys];
    if (cached.pad != pad || cached.epoch != epoch) {
        const cdr::StageKey* key = KeptPadKey(tracer, pad);
        if (key == nullptr)
            return cdr::StageKey();
        cached = {pad, epoch, key};
    }
    return *cached.key;
}

// ---- Hooks ----

const PipelineTracer& TracerOf(GObject* self) {
    return *reinterpret_cast<const PipelineTracer*>(self);
}

// `pad` sends data to its peer, whose element then runs; GStreamer reads
// the peer without its lock in these hooks as well.
void BeginPush(GObject* self, GstClockTime ts, GstPad* pad) {
    GstPad* peer = GST_PAD_PEER(pad);
    BeginHookStage(pad, peer != nullptr ? PadKey(TracerOf(self), peer) : cdr::StageKey(),
                   MonotonicOf(ts));
}

void OnPushPre(GObject* self, GstClockTime ts, GstPad* pad, GstBuffer*) {
    BeginPush(self, ts, pad);
}

void OnPushListPre(GObject* self, GstClockTime ts, GstPad* pad, GstBufferList*) {
    BeginPush(self, ts, pad);
}

void OnPullRangePre(GObject* self, GstClockTime ts, GstPad* pad, guint64, guint) {
    BeginPush(self, ts, pad);
}

void OnPushPost(GObject*, GstClockTime ts, GstPad* pad, GstFlowReturn) {
    EndHookStage(pad, MonotonicOf(ts));
}

void OnPullRangePost(GObject*, GstClockTime ts, GstPad* pad, GstBuffer*, GstFlowReturn) {
    EndHookStage(pad, MonotonicOf(ts));
}

void OnChangeStatePre(GObject* self, GstClockTime ts, GstElement* element, GstStateChange) {
    const cdr::StageKey* key = KeptKey(TracerOf(self), GST_OBJECT(element), g_stateKeyQuark,
                                       GST_OBJECT(element), ".change_state");
    BeginHookStage(element, key != nullptr ? *key : cdr::StageKey(), MonotonicOf(ts));
}

void OnChangeStatePost(GObject*, GstClockTime ts, GstElement* element, GstStateChange,
                       GstStateChangeReturn) {
    EndHookStage(element, MonotonicOf(ts));
}

// ---- The GObject ----

void pipeline_tracer_init(PipelineTracer* tracer) {
    tracer->params = nullptr;
}

void Constructed(GObject* object) {
    G_OBJECT_CLASS(pipeline_tracer_parent_class)->constructed(object);
    auto* tracer = reinterpret_cast<PipelineTracer*>(object);
    gchar* text = nullptr;
    g_object_get(object, "params", &text, nullptr);
    std::string error;
    tracer->params = new TracerParams(ParseTracerParams(text, &error));
    if (!error.empty())
        g_warning("watchdogcdr tracer: %s (params '%s')", error.c_str(), text);
    g_free(text);

    GstTracer* self = GST_TRACER(object);
    gst_tracing_register_hook(self, "pad-push-pre", G_CALLBACK(OnPushPre));
    gst_tracing_register_hook(self, "pad-push-post", G_CALLBACK(OnPushPost));
    gst_tracing_register_hook(self, "pad-push-list-pre", G_CALLBACK(OnPushListPre));
    gst_tracing_register_hook(self, "pad-push-list-post", G_CALLBACK(OnPushPost));
    gst_tracing_register_hook(self, "pad-pull-range-pre", G_CALLBACK(OnPullRangePre));
    gst_tracing_register_hook(self, "pad-pull-range-post", G_CALLBACK(OnPullRangePost));
    gst_tracing_register_hook(self, "element-change-state-pre", G_CALLBACK(OnChangeStatePre));
    gst_tracing_register_hook(self, "element-change-state-post", G_CALLBACK(OnChangeStatePost));
}

// Streaming threads may still run hooks while the process exits; the
// parameters they read stay.
void pipeline_tracer_class_init(PipelineTracerClass* klass) {
    G_OBJECT_CLASS(klass)->constructed = Constructed;
    g_padKeyQuark = g_quark_from_static_string("watchdogcdr-pad-key");
    g_stateKeyQuark = g_quark_from_static_string("watchdogcdr-state-key");
}

gboolean PluginInit(GstPlugin* plugin) {
    return gst_tracer_register(plugin, "watchdogcdr", pipeline_tracer_get_type());
}

}  // namespace
}  // namespace gsttracer

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, watchdogcdr,
                  "Times pushes, pulls and changes of state as stages of the watchdogcdr monitor",
                  gsttracer::PluginInit, WATCHDOGCDR_VERSION, "Proprietary", "watchdogcdr",
                  "watchdogcdr")
