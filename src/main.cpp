/*
 * Supplies the GTK shell, the embedded assets and the context builder to the host.
 */
#include "host/app_context.h"
#include "host/host_main.h"
#include "shell/gtk/gtk_shell.h"

int main() {
    host::host_main({
        .make_builder = shell::make_gtk_builder,
        .assets = host::embedded_assets(),
        .build_context = host::build_app_context,
    });
}
