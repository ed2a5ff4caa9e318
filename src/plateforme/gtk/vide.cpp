// Rempli au fil des modules.
