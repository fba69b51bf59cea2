// The app's drivers, one per shipped model, from the model table the build
// writes (model_table.h): media with the PWG names CUPS gives the PPD's page
// sizes, resolutions, media tracking, and the label options as IPP
// attributes. The raster callbacks hand each job to the filter (FilterJob).
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "model_data.h"

namespace vlapp {

const Model* findModelByName(const std::string& name);
const Model* findModelByDriver(const char* driver);

// The PAPPL driver list (one per model) and its size.
pappl_pr_driver_t* driverList(int& count);

bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attrs,
                    void* cbData);

// Sets up a new printer: its supply and its status page.
void createCallback(pappl_printer_t* printer, void* cbData);

// The driver for a printer found on USB, by its IEEE-1284 device ID.
const char* autoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId,
                            void* cbData);

// The PWG media name of a PPD page size: "om_" (a metric size of its own),
// the PPD name as the name part and CUPS's dimensions. CUPS's own name
// ("custom_62x28.93mm_62x28.93mm") has no IPP keyword as its name part,
// gives two sizes of equal dimensions one name, and "custom_" is what
// PAPPL takes for the bounds of custom sizes.
std::string pwgMediaName(const Paper& paper);
// The model's paper of a PWG media name the driver offers; null for others.
const Paper* paperForPwg(const Model& model, const char* pwg);
// The media-col of one of the model's papers, loaded in its only source.
void setMedia(const Model& model, const Paper& paper, pappl_media_col_t& col);

// A PDF job: Ghostscript draws it as CUPS raster for the filter.
bool pdfFilter(pappl_job_t* job, pappl_device_t* device, void* cbData);

}  // namespace vlapp
