// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Types digits into whatever has the keyboard focus on KWin, through its fake input protocol:
// KWin offers ordinary clients no virtual keyboard, and this is the one way a test has to press
// keys there. Usage: kwin-type DIGITS. Exits 0 once KWin has taken every key.
#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input *fakeInput;
static uint32_t offered;

static void announced(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0)
        return;
    offered = version;
    // keyboard_key came with version 4.
    if (version >= 4)
        fakeInput = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void withdrawn(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {announced, withdrawn};

static void waitMs(long ms)
{
    const struct timespec span = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&span, NULL);
}

int main(int argc, char **argv)
{
    if (argc != 2 || strspn(argv[1], "0123456789") != strlen(argv[1])) {
        fprintf(stderr, "usage: kwin-type DIGITS\n");
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "kwin-type: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    wl_display_roundtrip(display);
    if (!fakeInput) {
        if (offered)
            fprintf(stderr, "kwin-type: the compositor's org_kde_kwin_fake_input is of version %u, not 4\n", offered);
        else
            fprintf(stderr, "kwin-type: the compositor offers no org_kde_kwin_fake_input\n");
        return 1;
    }
    // KWin ignores every event of a device that has not asked first.
    org_kde_kwin_fake_input_authenticate(fakeInput, "kwin-type", "types a pairing code in a test");
    wl_display_roundtrip(display);
    // The device is new to the seat: the focused client is given a keyboard a moment later, and
    // keys pressed before it has one go nowhere.
    waitMs(500);
    for (const char *digit = argv[1]; *digit; ++digit) {
        // Evdev numbers the top row 1 to 9 and then 0.
        const uint32_t key = *digit == '0' ? KEY_0 : KEY_1 + (uint32_t)(*digit - '1');
        org_kde_kwin_fake_input_keyboard_key(fakeInput, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        wl_display_flush(display);
        waitMs(30);
        org_kde_kwin_fake_input_keyboard_key(fakeInput, key, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "kwin-type: the compositor went away\n");
            return 1;
        }
        waitMs(60);
    }
    // Every proxy given back before the connection goes, as a leak checker wants it.
    org_kde_kwin_fake_input_destroy(fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
