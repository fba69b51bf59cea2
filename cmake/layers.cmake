# The folders of src/, bottom to top, and the folders each may include from
# (besides its own). The build makes one static library per folder, linked
# to the libraries of its list, and cmake/check_layers.cmake fails the build
# on an include outside the list. docs/architecture.md explains the order.
set(VL_LAYERS job imaging settings diagnostics status command transmission driver)

set(VL_LAYER_job_USES)
set(VL_LAYER_imaging_USES)
set(VL_LAYER_settings_USES imaging job)
set(VL_LAYER_diagnostics_USES imaging job)
set(VL_LAYER_status_USES settings job)
set(VL_LAYER_command_USES settings diagnostics job)
set(VL_LAYER_transmission_USES command status settings job)
set(VL_LAYER_driver_USES transmission command status diagnostics settings imaging job)

# Single headers a folder may include without linking the folder's library:
# the imaging code returns job's result codes, a header of constants only.
set(VL_LAYER_imaging_HEADERS job/results.h)
