import { Portal, Tooltip as ChakraTooltip } from '@chakra-ui/react';
import type { ReactNode, Ref, RefObject } from 'react';

export interface TooltipProps extends ChakraTooltip.RootProps {
  /** The element the tooltip belongs to. */
  children: ReactNode;
  content: ReactNode;
  showArrow?: boolean;
  /** Only the child is rendered, without a tooltip. */
  disabled?: boolean;
  /** Render into a portal (the default), so no parent's overflow clips the tooltip. */
  portalled?: boolean;
  portalRef?: RefObject<HTMLElement | null>;
  contentProps?: ChakraTooltip.ContentProps;
  ref?: Ref<HTMLDivElement>;
}

export function Tooltip({ children, content, showArrow, disabled, portalled = true, portalRef, contentProps, ref, ...rest }: TooltipProps) {
  if (disabled) return <>{children}</>;
  return (
    <ChakraTooltip.Root {...rest}>
      <ChakraTooltip.Trigger asChild>{children}</ChakraTooltip.Trigger>
      <Portal disabled={!portalled} container={portalRef}>
        <ChakraTooltip.Positioner>
          <ChakraTooltip.Content ref={ref} {...contentProps}>
            {showArrow && (
              <ChakraTooltip.Arrow>
                <ChakraTooltip.ArrowTip />
              </ChakraTooltip.Arrow>
            )}
            {content}
          </ChakraTooltip.Content>
        </ChakraTooltip.Positioner>
      </Portal>
    </ChakraTooltip.Root>
  );
}
