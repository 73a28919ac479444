# The editor page (resources/editor/: index.html and the files it loads) goes
# directly into the folder the editor host loads it from: the LV2 bundle
# folder, the VST3 bundle's Contents/Resources/ and the CLAP folder's
# Resources/. configure_file copies at
# configure time and again whenever a page file changes; the glob re-runs
# when a file is added or removed.
file(GLOB VEXO_PAGE_FILES CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/resources/editor
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/editor/*)
foreach(page_file IN LISTS VEXO_PAGE_FILES)
  foreach(page_home IN ITEMS ${VEXO_LV2_BUNDLE} ${VEXO_VST3_BUNDLE}/Contents/Resources ${VEXO_CLAP_BUNDLE}/Resources)
    configure_file(resources/editor/${page_file} ${page_home}/${page_file} COPYONLY)
  endforeach()
endforeach()

# The licence travels with every copy of the plug-in, as its terms ask.
foreach(licence_home IN ITEMS ${VEXO_LV2_BUNDLE} ${VEXO_VST3_BUNDLE}/Contents/Resources ${VEXO_CLAP_BUNDLE}/Resources)
  configure_file(LICENSE ${licence_home}/LICENSE COPYONLY)
endforeach()
