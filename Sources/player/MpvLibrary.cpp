// libmpv and the two hundred libraries it pulls in (codecs, filters, scripting, GPU back ends) take
// longer to map and initialise than the rest of the program's start together, yet only a playback
// needs them. So the program does not link libmpv: these definitions of the entry points the player
// uses open it on the first call, from whichever thread makes it, and forward to it. Without the
// library, `mpv_create` returns null as libmpv itself does when it cannot make a core, and the
// reason goes to the log.
#include <mpv/client.h>
#include <mpv/render.h>

#include <QByteArray>
#include <QtGlobal>

#include <dlfcn.h>

namespace {

struct Entries {
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_error_string) errorString = nullptr;
    decltype(&::mpv_free) free = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_set_property) setProperty = nullptr;
    decltype(&::mpv_set_property_async) setPropertyAsync = nullptr;
    decltype(&::mpv_get_property_string) getPropertyString = nullptr;
    decltype(&::mpv_get_property_async) getPropertyAsync = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_command_async) commandAsync = nullptr;
    decltype(&::mpv_command_node_async) commandNodeAsync = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&::mpv_render_context_create) renderContextCreate = nullptr;
    decltype(&::mpv_render_context_set_update_callback) renderContextSetUpdateCallback = nullptr;
    decltype(&::mpv_render_context_update) renderContextUpdate = nullptr;
    decltype(&::mpv_render_context_render) renderContextRender = nullptr;
    decltype(&::mpv_render_context_free) renderContextFree = nullptr;
    bool loaded = false;
};

template <class F> bool resolve(void *library, F &entry, const char *name)
{
    entry = reinterpret_cast<F>(::dlsym(library, name));
    if (!entry)
        qWarning("libmpv lacks %s", name);
    return entry != nullptr;
}

Entries load()
{
    Entries e;
    // The library of the API major version these headers describe.
    const QByteArray soname = "libmpv.so." + QByteArray::number(MPV_CLIENT_API_VERSION >> 16);
    void *library = ::dlopen(soname.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qWarning("cannot open %s: %s", soname.constData(), ::dlerror());
        return e;
    }
    bool all = true;
    all &= resolve(library, e.create, "mpv_create");
    all &= resolve(library, e.initialize, "mpv_initialize");
    all &= resolve(library, e.terminateDestroy, "mpv_terminate_destroy");
    all &= resolve(library, e.errorString, "mpv_error_string");
    all &= resolve(library, e.free, "mpv_free");
    all &= resolve(library, e.setOptionString, "mpv_set_option_string");
    all &= resolve(library, e.setProperty, "mpv_set_property");
    all &= resolve(library, e.setPropertyAsync, "mpv_set_property_async");
    all &= resolve(library, e.getPropertyString, "mpv_get_property_string");
    all &= resolve(library, e.getPropertyAsync, "mpv_get_property_async");
    all &= resolve(library, e.observeProperty, "mpv_observe_property");
    all &= resolve(library, e.commandAsync, "mpv_command_async");
    all &= resolve(library, e.commandNodeAsync, "mpv_command_node_async");
    all &= resolve(library, e.waitEvent, "mpv_wait_event");
    all &= resolve(library, e.setWakeupCallback, "mpv_set_wakeup_callback");
    all &= resolve(library, e.renderContextCreate, "mpv_render_context_create");
    all &= resolve(library, e.renderContextSetUpdateCallback, "mpv_render_context_set_update_callback");
    all &= resolve(library, e.renderContextUpdate, "mpv_render_context_update");
    all &= resolve(library, e.renderContextRender, "mpv_render_context_render");
    all &= resolve(library, e.renderContextFree, "mpv_render_context_free");
    // Kept open for the life of the process: cores and render contexts may outlive any one caller.
    e.loaded = all;
    return e;
}

const Entries &mpv()
{
    static const Entries entries = load();
    return entries;
}

} // namespace

// Every other entry point is reached only through a handle from `mpv_create`, which exists only
// once the library has loaded.
extern "C" {

mpv_handle *mpv_create(void)
{
    return mpv().loaded ? mpv().create() : nullptr;
}

int mpv_initialize(mpv_handle *ctx)
{
    return mpv().initialize(ctx);
}

void mpv_terminate_destroy(mpv_handle *ctx)
{
    mpv().terminateDestroy(ctx);
}

const char *mpv_error_string(int error)
{
    return mpv().loaded ? mpv().errorString(error) : "libmpv is not available";
}

void mpv_free(void *data)
{
    mpv().free(data);
}

int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data)
{
    return mpv().setOptionString(ctx, name, data);
}

int mpv_set_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    return mpv().setProperty(ctx, name, format, data);
}

int mpv_set_property_async(mpv_handle *ctx, uint64_t reply_userdata, const char *name, mpv_format format, void *data)
{
    return mpv().setPropertyAsync(ctx, reply_userdata, name, format, data);
}

char *mpv_get_property_string(mpv_handle *ctx, const char *name)
{
    return mpv().getPropertyString(ctx, name);
}

int mpv_get_property_async(mpv_handle *ctx, uint64_t reply_userdata, const char *name, mpv_format format)
{
    return mpv().getPropertyAsync(ctx, reply_userdata, name, format);
}

int mpv_observe_property(mpv_handle *mpv_, uint64_t reply_userdata, const char *name, mpv_format format)
{
    return mpv().observeProperty(mpv_, reply_userdata, name, format);
}

int mpv_command_async(mpv_handle *ctx, uint64_t reply_userdata, const char **args)
{
    return mpv().commandAsync(ctx, reply_userdata, args);
}

int mpv_command_node_async(mpv_handle *ctx, uint64_t reply_userdata, mpv_node *args)
{
    return mpv().commandNodeAsync(ctx, reply_userdata, args);
}

mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout)
{
    return mpv().waitEvent(ctx, timeout);
}

void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *d), void *d)
{
    mpv().setWakeupCallback(ctx, cb, d);
}

int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv_, mpv_render_param *params)
{
    return mpv().renderContextCreate(res, mpv_, params);
}

void mpv_render_context_set_update_callback(mpv_render_context *ctx, mpv_render_update_fn callback,
                                            void *callback_ctx)
{
    mpv().renderContextSetUpdateCallback(ctx, callback, callback_ctx);
}

uint64_t mpv_render_context_update(mpv_render_context *ctx)
{
    return mpv().renderContextUpdate(ctx);
}

int mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params)
{
    return mpv().renderContextRender(ctx, params);
}

void mpv_render_context_free(mpv_render_context *ctx)
{
    mpv().renderContextFree(ctx);
}

} // extern "C"
