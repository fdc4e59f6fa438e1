# Targets of the manifest component.
add_library(quelby_manifest STATIC
  release_manifest.cpp manifest_reader.cpp manifest_text.cpp unicode_tables.cpp)
target_link_libraries(quelby_manifest PUBLIC quelby_base)

quelby_test(manifest_tests release_manifest_test.cpp manifest_text_test.cpp LIBS quelby_manifest)
