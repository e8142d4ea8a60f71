# The SunSpec definitions beside the program: data/sunspec_models.json generated from the
# published model definitions, with their licence as data/SUNSPEC-LICENSE.txt. The first of
# these folders that holds them is taken: BRISEL_SUNSPEC_MODELS_DIR when set,
# ../shared/sunspec-models beside the project, build/sunspec-models (filled by
# scripts/fetch_sunspec_models.sh). Without any the build goes on, and a SunSpec scan reports
# the missing definitions file.
set(BRISEL_SUNSPEC_MODELS_DIR "" CACHE PATH
  "Folder with the published SunSpec model definitions (model_<id>.json and LICENSE)")

set(BRISEL_SUNSPEC_MODEL_FILES)
foreach(candidate IN ITEMS "${BRISEL_SUNSPEC_MODELS_DIR}" "${CMAKE_SOURCE_DIR}/../shared/sunspec-models"
                           "${CMAKE_SOURCE_DIR}/build/sunspec-models")
  if(candidate STREQUAL "")
    continue()
  endif()
  # Every candidate is watched: models that appear later make the next build configure again.
  file(GLOB files CONFIGURE_DEPENDS "${candidate}/model_*.json")
  if(files AND EXISTS "${candidate}/LICENSE" AND NOT BRISEL_SUNSPEC_MODEL_FILES)
    get_filename_component(sunspec_models_dir "${candidate}" ABSOLUTE)
    set(BRISEL_SUNSPEC_MODEL_FILES ${files})
  endif()
endforeach()

if(BRISEL_SUNSPEC_MODEL_FILES AND EXISTS "${sunspec_models_dir}/LICENSE")
  set(output_dir "${CMAKE_BINARY_DIR}/data")
  add_custom_command(
    OUTPUT "${output_dir}/sunspec_models.json" "${output_dir}/SUNSPEC-LICENSE.txt"
    COMMAND ${CMAKE_COMMAND} "-DMODELS_DIR=${sunspec_models_dir}" "-DOUTPUT_DIR=${output_dir}"
            -P "${CMAKE_SOURCE_DIR}/cmake/make_sunspec_models.cmake"
    DEPENDS ${BRISEL_SUNSPEC_MODEL_FILES} "${sunspec_models_dir}/LICENSE"
            "${CMAKE_SOURCE_DIR}/cmake/make_sunspec_models.cmake"
    COMMENT "Generating data/sunspec_models.json from the SunSpec model definitions"
    VERBATIM)
  add_custom_target(brisel_sunspec_models ALL
    DEPENDS "${output_dir}/sunspec_models.json" "${output_dir}/SUNSPEC-LICENSE.txt")
  add_dependencies(brisel_resources brisel_sunspec_models)
else()
  message(WARNING "No SunSpec model definitions (scripts/fetch_sunspec_models.sh fetches them, or set "
    "BRISEL_SUNSPEC_MODELS_DIR): the program is built without data/sunspec_models.json.")
endif()
