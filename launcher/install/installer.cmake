# Targets of the installer component.
