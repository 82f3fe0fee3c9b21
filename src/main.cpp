#include "host/app_context.h"
#include "host/host_main.h"
#include "platform/job.h"
#include "shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
    platform::serve_as_job_keeper_when_asked(argc, argv);
    host::host_main({
        .make_builder = shell::make_gtk_builder,
        .assets = host::embedded_assets(),
        .build_context = host::build_app_context,
    });
}
