import { Badge, HStack, IconButton, Image } from '@chakra-ui/react';
import { useEffect, useState } from 'react';
import { VscChromeClose, VscChromeMaximize, VscChromeMinimize, VscChromeRestore } from 'react-icons/vsc';
import { getCurrentWindow } from '../platform/window';
import { trace, userAction, warn } from '../shared/log';
import { useGlobalState } from './GlobalState';

trace('[Titlebar] <Titlebar>');

/** The white word-mark (view box 7617 x 1588); the sign-in page shows it too. */
export const logoWhite = '/logo-vellora-white.svg';

// The shell moves the window on a press on an element that carries this attribute itself
// (not on its children), and toggles maximise on a double press.
const dragRegion = { 'data-vellora-drag-region': '' } as const;

const titlebarVariant = 'titlebar' as never;

function request(what: string, operation: () => Promise<void>) {
  operation().catch((err: unknown) => warn(`[Titlebar] ${what} failed:`, err));
}

export function Titlebar() {
  const { state } = useGlobalState();
  const [notMaximized, setNotMaximized] = useState(true);

  useEffect(() => {
    const win = getCurrentWindow();
    let cancelled = false;
    const registration = win.onResized(() => {
      win.isMaximized().then(
        (maximized) => {
          if (!cancelled) setNotMaximized(!maximized);
        },
        // The glyph stays as it was when the window cannot tell.
        (err: unknown) => warn('[Titlebar] isMaximized failed:', err),
      );
    });
    registration.catch((err: unknown) => warn('[Titlebar] Listening to the resize event failed:', err));
    return () => {
      cancelled = true;
      registration.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  const win = getCurrentWindow();
  const isTest = state.config?.environment === 'test';

  return (
    <HStack
      id="titlebar"
      position="fixed"
      top="0"
      left="0"
      right="0"
      h="var(--app-titlebar-height)"
      zIndex={2500}
      bg="brand"
      userSelect="none"
      justify="space-between"
      align="center"
      gap="4"
      {...dragRegion}
    >
      <HStack id="titlebar-logo" gap="4" ml="5" pt="0.5" zIndex="overlay" {...dragRegion}>
        <Image src={logoWhite} h="24px" opacity={0.9} alt="logo" draggable={false} {...dragRegion} />
        {isTest && (
          <Badge
            variant="outline"
            colorPalette="red"
            fontWeight="semibold"
            letterSpacing="wide"
            textTransform="uppercase"
            ml="2"
            {...dragRegion}
          >
            <strong {...dragRegion}>Test</strong>
          </Badge>
        )}
      </HStack>
      <HStack id="titlebar-app-buttons" gap="0" h="full">
        <IconButton
          aria-label="Minimize app"
          size="lg"
          variant={titlebarVariant}
          onClick={() => {
            userAction('[Titlebar] Minimalize app window');
            request('minimize', () => win.minimize());
          }}
        >
          <VscChromeMinimize size={16} />
        </IconButton>
        <IconButton
          aria-label="Maximize app"
          size="lg"
          variant={titlebarVariant}
          onClick={() => {
            userAction('[Titlebar] Maximize app window');
            request('toggleMaximize', () => win.toggleMaximize());
          }}
        >
          {notMaximized ? (
            <VscChromeMaximize size={16} data-glyph="maximize" />
          ) : (
            <VscChromeRestore size={16} data-glyph="restore" />
          )}
        </IconButton>
        <IconButton
          aria-label="Close app"
          size="lg"
          variant={titlebarVariant}
          colorPalette="red"
          _hover={{ color: 'red.50', bg: 'red.600' }}
          onClick={() => {
            userAction('[Titlebar] Close app window');
            request('close', () => win.close());
          }}
        >
          <VscChromeClose size={16} />
        </IconButton>
      </HStack>
    </HStack>
  );
}
