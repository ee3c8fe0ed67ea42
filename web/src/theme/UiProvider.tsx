import { ChakraProvider } from '@chakra-ui/react';
import { ThemeProvider, type ThemeProviderProps } from 'next-themes';
import type { ReactNode } from 'react';
import '@fontsource-variable/inter';
import { system } from './theme';

/** Local-storage key of the colour mode. */
export const COLOR_MODE_STORAGE_KEY = 'theme';

export interface UiProviderProps extends Omit<ThemeProviderProps, 'children'> {
  children?: ReactNode;
}

/** The design system and the colour mode ("light", "dark" or "system"), for every page. */
export function UiProvider({ children, ...colorMode }: UiProviderProps) {
  return (
    <ChakraProvider value={system}>
      <ThemeProvider
        attribute="class"
        defaultTheme="light"
        storageKey={COLOR_MODE_STORAGE_KEY}
        enableSystem
        disableTransitionOnChange
        {...colorMode}
      >
        {children}
      </ThemeProvider>
    </ChakraProvider>
  );
}
