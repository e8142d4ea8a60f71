# The SunSpec definitions beside the program: data/sunspec_models.json generated from the
# published model definitions, with their licence as data/SUNSPEC-LICENSE.txt. Without the
# folder the build goes on, and a SunSpec scan reports the missing definitions file.
set(BRISEL_SUNSPEC_MODELS_DIR "${CMAKE_SOURCE_DIR}/../shared/sunspec-models" CACHE PATH
  "Folder with the published SunSpec model definitions (model_<id>.json and LICENSE)")

file(GLOB BRISEL_SUNSPEC_MODEL_FILES CONFIGURE_DEPENDS "${BRISEL_SUNSPEC_MODELS_DIR}/model_*.json")
if(BRISEL_SUNSPEC_MODEL_FILES AND EXISTS "${BRISEL_SUNSPEC_MODELS_DIR}/LICENSE")
  set(output_dir "${CMAKE_BINARY_DIR}/data")
  add_custom_command(
    OUTPUT "${output_dir}/sunspec_models.json" "${output_dir}/SUNSPEC-LICENSE.txt"
    COMMAND ${CMAKE_COMMAND} "-DMODELS_DIR=${BRISEL_SUNSPEC_MODELS_DIR}" "-DOUTPUT_DIR=${output_dir}"
            -P "${CMAKE_SOURCE_DIR}/cmake/make_sunspec_models.cmake"
    DEPENDS ${BRISEL_SUNSPEC_MODEL_FILES} "${BRISEL_SUNSPEC_MODELS_DIR}/LICENSE"
            "${CMAKE_SOURCE_DIR}/cmake/make_sunspec_models.cmake"
    COMMENT "Generating data/sunspec_models.json from the SunSpec model definitions"
    VERBATIM)
  add_custom_target(brisel_sunspec_models ALL
    DEPENDS "${output_dir}/sunspec_models.json" "${output_dir}/SUNSPEC-LICENSE.txt")
  add_dependencies(brisel_resources brisel_sunspec_models)
else()
  message(WARNING "No SunSpec model definitions in ${BRISEL_SUNSPEC_MODELS_DIR} "
    "(set BRISEL_SUNSPEC_MODELS_DIR): the program is built without data/sunspec_models.json.")
endif()
