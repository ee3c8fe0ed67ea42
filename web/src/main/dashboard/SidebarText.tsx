import { Text, type TextProps } from '@chakra-ui/react';

/** One line of sidebar text, cut with an ellipsis at the sidebar's text width. */
export function SidebarText(props: TextProps) {
  return (
    <Text
      fontSize="app.sidebar.fontSize"
      lineClamp={1}
      whiteSpace="nowrap"
      overflow="hidden"
      textOverflow="ellipsis"
      maxW="app.sidebar.maxTextWidth"
      textAlign="left"
      {...props}
    />
  );
}
