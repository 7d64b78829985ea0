// "wdcnulltracer", a tracer of the benchmarks that registers the hooks the
// watchdogcdr tracer registers for buffers, with empty bodies: what
// GStreamer's dispatch of them costs by itself, the floor of any tracer
// that watches every push.

#include <gst/gst.h>

namespace {

struct NullTracer {
    GstTracer parent;
};

struct NullTracerClass {
    GstTracerClass parentClass;
};

G_DEFINE_TYPE(NullTracer, null_tracer, GST_TYPE_TRACER)

void OnBufferPre(GObject*, GstClockTime, GstPad*, gpointer) {}
void OnBufferPost(GObject*, GstClockTime, GstPad*, GstFlowReturn) {}

void null_tracer_init(NullTracer* tracer) {
    GstTracer* self = GST_TRACER(tracer);
    gst_tracing_register_hook(self, "pad-push-pre", G_CALLBACK(OnBufferPre));
    gst_tracing_register_hook(self, "pad-push-post", G_CALLBACK(OnBufferPost));
    gst_tracing_register_hook(self, "pad-push-list-pre", G_CALLBACK(OnBufferPre));
    gst_tracing_register_hook(self, "pad-push-list-post", G_CALLBACK(OnBufferPost));
}

void null_tracer_class_init(NullTracerClass*) {}

gboolean PluginInit(GstPlugin* plugin) {
    return gst_tracer_register(plugin, "wdcnulltracer", null_tracer_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, wdcnulltracer,
                  "A tracer whose hooks do nothing", PluginInit, "0", "Proprietary", "watchdogcdr",
                  "watchdogcdr")
