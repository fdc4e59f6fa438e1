# Targets of the verification component.
