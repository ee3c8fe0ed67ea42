import { Alert as ChakraAlert } from '@chakra-ui/react';
import type { ReactNode, Ref } from 'react';

export interface AlertProps extends Omit<ChakraAlert.RootProps, 'title'> {
  title?: ReactNode;
  children?: ReactNode;
  icon?: ReactNode;
  startElement?: ReactNode;
  endElement?: ReactNode;
  ref?: Ref<HTMLDivElement>;
}

/**
 * One row: the start element (or the status indicator with the given icon), then the title over
 * the children when there are any, else the title alone across the row, then the end element.
 */
export function Alert({ title, children, icon, startElement, endElement, ref, ...rest }: AlertProps) {
  return (
    <ChakraAlert.Root ref={ref} {...rest}>
      {startElement ?? <ChakraAlert.Indicator>{icon}</ChakraAlert.Indicator>}
      {children ? (
        <ChakraAlert.Content>
          <ChakraAlert.Title>{title}</ChakraAlert.Title>
          <ChakraAlert.Description>{children}</ChakraAlert.Description>
        </ChakraAlert.Content>
      ) : (
        <ChakraAlert.Title flex="1">{title}</ChakraAlert.Title>
      )}
      {endElement}
    </ChakraAlert.Root>
  );
}
