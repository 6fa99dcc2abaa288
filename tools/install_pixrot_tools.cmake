# Copies the user's Pixrot tools and the two Pixrot scripts into the resource directory; run by
# the install step with PX_TOOLS_DIR_CONFIGURED and PX_RESOURCE_DIR set. The folder is
# PX_TOOLS_DIR as configured, else PX_TOOLS_DIR from the install step's environment, else there
# is nothing to copy. Each file may sit at the folder's top or in its bin/ or scripts/ folder;
# a link is followed and the file it names is copied.
set(tools_dir "${PX_TOOLS_DIR_CONFIGURED}")
if(tools_dir STREQUAL "" AND DEFINED ENV{PX_TOOLS_DIR})
  set(tools_dir "$ENV{PX_TOOLS_DIR}")
endif()
if(tools_dir STREQUAL "")
  return()
endif()
if(NOT IS_ABSOLUTE "${tools_dir}")
  message(FATAL_ERROR "PX_TOOLS_DIR must be an absolute path, not '${tools_dir}'")
endif()

# file(INSTALL) puts DESTDIR in front by itself.
set(resource_dir "${CMAKE_INSTALL_PREFIX}/${PX_RESOURCE_DIR}")
set(program_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
set(script_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(entry bin/pxenc bin/pxplay scripts/davurezida.js scripts/mb_type_func_live_simple.js)
  get_filename_component(name "${entry}" NAME)
  get_filename_component(sub "${entry}" DIRECTORY)
  set(found "")
  foreach(candidate "${tools_dir}/${entry}" "${tools_dir}/${name}")
    if(found STREQUAL "" AND EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      set(found "${candidate}")
    endif()
  endforeach()
  if(found STREQUAL "")
    message(FATAL_ERROR "${name} is not in ${tools_dir} (nor in its ${sub}/ folder)")
  endif()
  file(REAL_PATH "${found}" source)
  if(sub STREQUAL "bin")
    set(mode ${program_mode})
  else()
    set(mode ${script_mode})
  endif()
  file(INSTALL "${source}" DESTINATION "${resource_dir}/${sub}" RENAME "${name}"
       FILE_PERMISSIONS ${mode})
endforeach()
